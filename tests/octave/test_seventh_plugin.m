function test_seventh_plugin()
  % The seventh edition's Voskel: its names, the reference usage text, the
  % column layout, and the point-file reader's message in the command window.
  randn('state', 3);
  D = randn(30, 16);
  Y = randn(4, 16);
  text = evalc('[alpha, t] = Voskel(D, Y, 2, [], [], [], [2 18 19 20 21]);');
  assert(isequal(size(alpha), [30 20]) && issparse(alpha));
  assert(isequal(size(t), [5 1]) && all(isfinite(t)) && all(t >= 0));
  % Each run's name is the line after "num of signal" or after the blank line
  % that ends the run before it.
  lines = strsplit(text, "\n", 'CollapseDelimiters', false);
  ends = find(strncmp(lines, 'Decoding time per signal', 24));
  names = lines([find(strncmp(lines, 'Success in reading data', 23)), ends(1:end-1) + 1] + 1);
  assert(all(strcmp(names, {'OMP_GROUP', 'P_GMP', 'BP_GMP', 'CBP_GMP', ''})));

  % The usage text is the reference's.
  usage = evalc('a = Voskel();');
  assert(strncmp(usage, "Usage: [alpha, time] = Voskel(D, Y, K,D_address, Y_address,Model_address, Solver_Type, ...,\n", 91));
  assert(isempty(a));

  % Rows of differing length: the message is captured with the output, and the
  % call ends with an error.
  d_file = [tempname() '.txt'];
  y_file = [tempname() '.txt'];
  fid = fopen(d_file, 'w'); fprintf(fid, '1 2 3\n'); fclose(fid);
  fid = fopen(y_file, 'w'); fprintf(fid, '1 2 3 4 5 6 7 8 9\n'); fclose(fid);
  cleanup = onCleanup(@() cellfun(@delete, {d_file, y_file}));
  text = evalc('try, Voskel([], [], 2, d_file, y_file, [], 1); failed = false; catch, failed = true; end');
  assert(failed);
  assert(any(strfind(text, "Can't handle vectors of differing length, bailing\n")));
end
