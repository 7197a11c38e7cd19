function test_group_pursuits()
  % The default call Voskel(D, Y) runs ECMP and returns finite codes; the
  % four group pursuits code planted signals.
  n_atoms = 128; dim = 64; K = 4; n_signals = 6;
  [D, X, Y] = planted_signals(11, n_atoms, dim, K, n_signals);

  out = evalc('alpha = Voskel(D, Y);');
  assert(~isempty(strfind(out, "Using ECMP as default solver!\nECMP\n")));
  assert(numel(strfind(out, 'ECMP iterations = ')) == n_signals);
  assert(issparse(alpha) && isequal(size(alpha), [n_atoms n_signals]));
  assert(nnz(alpha) > 0 && all(isfinite(nonzeros(alpha))));
  for s = 1:n_signals
    assert(norm(D' * full(alpha(:, s)) - Y(s, :)') < 0.05 * norm(Y(s, :)));
  end

  % Solver numbers 2 OMP_CH, 6 CMP, 7 ECMP, 16 OMP_PROX in one call, K atoms
  % per group and one candidate group per iteration.
  evalc('alpha = Voskel(D, Y, K, [], [], [], [2 6 7 16], [], [], [], 1);');
  assert(isequal(size(alpha), [n_atoms 4 * n_signals]));
  assert(all(isfinite(nonzeros(alpha))));
  omp_ch = full(alpha(:, 1:n_signals));
  assert(max(abs(omp_ch(:) - X(:))) < 1e-4);
  for p = 2:4
    A = alpha(:, (p - 1) * n_signals + (1:n_signals));
    for s = 1:n_signals
      assert(all(A(X(:, s) ~= 0, s) ~= 0));
      assert(norm(D' * full(A(:, s)) - Y(s, :)') < 0.05 * norm(Y(s, :)));
    end
  end
end
