function test_k_sparse()
  % SP, COSOMP, IHT and OMPR in one call recover planted K-sparse codes over
  % an orthonormal dictionary; only SP prints its iterations.
  dim = 48; K = 5; n_signals = 6;
  [D, X, Y] = planted_signals(11, dim, dim, K, n_signals, 'orthonormal');
  text = evalc('[alpha, t] = Voskel(D, Y, K, [], [], [], [3 4 5 17], 1e-6);');
  assert(issparse(alpha) && isequal(size(alpha), [dim 4 * n_signals]));
  assert(isequal(size(t), [4 1]) && all(isfinite(t)) && all(t >= 0));
  A = full(alpha);
  for p = 1:4
    B = A(:, (p - 1) * n_signals + (1:n_signals));
    assert(isequal(B ~= 0, X ~= 0));
    assert(all(abs(B(:) - X(:)) <= 1e-4));
  end
  assert(any(strfind(text, "SP\niter = 0, Obj = ")));
  lines = regexp(text, 'iter = \d+, Obj = \d+\.\d{6}\n', 'match');
  assert(numel(lines) >= n_signals);
  assert(isempty(strfind(text(strfind(text, "COSOMP\n"):end), 'iter =')));

  % A zero signal gives empty codes from all four.
  alpha = Voskel(D, zeros(1, dim), K, [], [], [], [3 4 5 17]);
  assert(isequal(size(alpha), [dim 4]) && nnz(alpha) == 0);
end
