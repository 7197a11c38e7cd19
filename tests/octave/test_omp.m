function test_omp()
  % The second edition's plug-in: its own messages, its numbering and planted
  % recovery by its OMP_CON, SP and COSOMP.
  n_atoms = 160; dim = 64; K = 4; n_signals = 5;
  [D, X, Y] = planted_signals(3, n_atoms, dim, K, n_signals);

  out = evalc('[alpha, t] = omp(D, Y);');
  expected = sprintf(['Success\nnum of signal = %d\ndim of signal = %d\n' ...
                      'Please specify the correct solver\nUsing ECMP as default solver!\n'], ...
                     n_signals, dim);
  assert(strcmp(out, expected));
  assert(issparse(alpha) && isequal(size(alpha), [n_atoms n_signals]));
  assert(isequal(size(t), [1 1]));

  out = evalc('[alpha, t] = omp(D, Y, K, [], [], [], [1 3 4], 1e-7);');
  assert(strcmp(out, sprintf('Success\nnum of signal = %d\ndim of signal = %d\n', n_signals, dim)));
  assert(isequal(size(alpha), [n_atoms 3 * n_signals]) && isequal(size(t), [3 1]));
  for run = 0:2
    A = full(alpha(:, run * n_signals + (1:n_signals)));
    assert(isequal(A ~= 0, X ~= 0));
    assert(all(abs(A(:) - X(:)) <= 1e-4 * abs(X(:))));
  end

  % CMP reports its outer iterations once per signal; FISTA its iteration
  % count; ADM its iteration count and mu.
  out = evalc('omp(D, Y, K, [], [], [], [6 10 12]);');
  assert(numel(strfind(out, 'CMP iterations = ')) == n_signals);
  assert(numel(strfind(out, 'iter = ')) == 2 * n_signals);
  assert(numel(strfind(out, 'mu = ')) == n_signals);

  % Numbers without a routine: empty columns.
  alpha = omp(D, Y, K, [], [], [], [0 2 9 15]);
  assert(nnz(alpha) == 0 && isequal(size(alpha), [n_atoms 4 * n_signals]));
end
