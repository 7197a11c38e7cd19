function test_seventh_block_pursuits()
  % P_GMP, BP_GMP and CBP_GMP in one call recover planted 3-sparse codes; a
  % file-mode call afterwards still reads its files (a block search leaves
  % no point length behind).
  randn('state', 5);
  rand('state', 5);
  n_atoms = 300; dim = 400; B = 3; n_signals = 4;
  D = randn(n_atoms, dim);
  D = D ./ sqrt(sum(D .^ 2, 2));
  X = zeros(n_atoms, n_signals);
  for s = 1:n_signals
    X(randperm(n_atoms, B), s) = [2; 3; 4];
  end
  Y = (D' * X)';
  text = evalc('[alpha, t] = Voskel(D, Y, B, [], [], [], [18 19 20]);');
  assert(isequal(size(alpha), [n_atoms 3 * n_signals]) && isequal(size(t), [3 1]));
  assert(numel(strfind(text, "OMP iterations = ")) == n_signals + 2);
  for run = 0:2
    A = full(alpha(:, run * n_signals + (1:n_signals)));
    assert(all(abs(A(X ~= 0) - X(X ~= 0)) < 1e-3));
    assert(all(abs(A(X == 0)) < 1e-3));
  end

  d_file = [tempname() '.txt'];
  y_file = [tempname() '.txt'];
  fid = fopen(d_file, 'w'); fprintf(fid, '1 2 3 4 5 6 7 8\n0 1 0 1 0 1 0 1\n'); fclose(fid);
  fid = fopen(y_file, 'w'); fprintf(fid, '0.5 0 0 0 0 0 0 2\n'); fclose(fid);
  cleanup = onCleanup(@() cellfun(@delete, {d_file, y_file}));
  a_file = Voskel([], [], 1, d_file, y_file, [], 1);
  assert(isequal(size(a_file), [2 1]));
end
