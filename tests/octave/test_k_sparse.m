function test_k_sparse()
  % SP, COSOMP, IHT and OMPR in one call recover planted K-sparse codes over
  % an orthonormal dictionary; only SP prints its iterations.
  randn('state', 11);
  rand('state', 11);
  dim = 48; K = 5; n_signals = 6;
  [Q, R] = qr(randn(dim));
  D = Q';
  X = zeros(dim, n_signals);
  for s = 1:n_signals
    support = randperm(dim, K);
    X(support, s) = (1 + rand(K, 1)) .* sign(randn(K, 1));
  end
  Y = (D' * X)';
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
