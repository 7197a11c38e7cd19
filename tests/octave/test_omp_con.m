function test_omp_con()
  % OMP_CON recovers planted K-sparse codes over a random unit-norm dictionary.
  n_atoms = 200; dim = 64; K = 5; n_signals = 8;
  [D, X, Y] = planted_signals(7, n_atoms, dim, K, n_signals);
  [alpha, t] = Voskel(D, Y, K, [], [], [], 1, 1e-7);
  assert(issparse(alpha) && isequal(size(alpha), [n_atoms n_signals]));
  assert(isequal(size(t), [1 1]) && isfinite(t));
  assert(isequal(alpha ~= 0, X ~= 0));
  err = abs(full(alpha) - X);
  assert(all(err(:) <= 1e-5 * abs(X(:))));

  % The default tolerance keeps the same support.
  alpha = Voskel(D, Y, K, [], [], [], 1);
  assert(isequal(alpha ~= 0, X ~= 0));
end
