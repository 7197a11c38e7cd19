function test_l1_solvers()
  % The six L1 solvers in one call recover planted codes; each run fills its
  % own block of columns, in list order, with its own time per signal.
  n_atoms = 128; dim = 64; K = 5; n_signals = 6;
  [D, X, Y] = planted_signals(8, n_atoms, dim, K, n_signals);
  types = [8 10 11 12 13 14];
  % tolerance on each value: the debiased solvers refit by least squares,
  % DALM keeps the bias of its lambda, TRUN and FTRUN free the large values.
  tolerance = [1e-4 1e-4 0.03 1e-4 0.08 0.03];
  [alpha, t] = Voskel(D, Y, K, [], [], [], types);
  assert(issparse(alpha) && isequal(size(alpha), [n_atoms, numel(types) * n_signals]));
  assert(isequal(size(t), [numel(types) 1]) && all(isfinite(t)) && all(t >= 0));
  for p = 1:numel(types)
    block = full(alpha(:, (p - 1) * n_signals + (1:n_signals)));
    err = abs(block - X);
    assert(all(err(:) <= tolerance(p) * max(1, abs(X(:)))), ...
           sprintf('solver %d: largest error %g', types(p), max(err(:))));
    % each solver alone gives the same codes as in the list
    assert(isequal(Voskel(D, Y, K, [], [], [], types(p)), sparse(block)), ...
           sprintf('solver %d differs when run alone', types(p)));
  end
end
