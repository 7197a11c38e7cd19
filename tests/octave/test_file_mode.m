function test_file_mode()
  % Point files give the same data as matrices: same shapes and codes.
  D = [1 2 3 4 5 6 7 8; 0 1 0 1 0 1 0 1; 8 7 6 0 0 0 0 0];
  Y = [0.5 0 0 0 0 0 0 2; -1 1 -1 1 -1 1 -1 1];
  d_file = [tempname() '.txt'];
  y_file = [tempname() '.txt'];
  fid = fopen(d_file, 'w'); fprintf(fid, '1 2 3 4 5 6 7 8\n0,1,0,1,0,1,0,1\n8 7 6\n'); fclose(fid);
  fid = fopen(y_file, 'w'); fprintf(fid, '0.5 0 0 0 0 0 0 2\n-1 1 -1 1 -1 1 -1 1'); fclose(fid);
  cleanup = onCleanup(@() cellfun(@delete, {d_file, y_file}));
  text = evalc('[a_file, t_file] = Voskel([], [], 2, d_file, y_file, [], [1 9]);');
  expected = "Success in read data\nSuccess in reading data; num of signal = 2\n";
  assert(strncmp(text, expected, numel(expected)));
  [a_mem, t_mem] = Voskel(D, Y, 2, [], [], [], [1 9]);
  assert(isequal(size(a_file), size(a_mem)));
  assert(isequal(a_file, a_mem));
  assert(isequal(size(t_file), [2 1]));
end
