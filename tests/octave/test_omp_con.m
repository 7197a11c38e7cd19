function test_omp_con()
  % OMP_CON recovers planted K-sparse codes over a random unit-norm dictionary.
  randn('state', 7);
  rand('state', 7);
  n_atoms = 200; dim = 64; K = 5; n_signals = 8;
  D = randn(n_atoms, dim);
  D = D ./ sqrt(sum(D .^ 2, 2));
  X = zeros(n_atoms, n_signals);
  for s = 1:n_signals
    support = randperm(n_atoms, K);
    X(support, s) = (1 + rand(K, 1)) .* sign(randn(K, 1));
  end
  Y = (D' * X)';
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
