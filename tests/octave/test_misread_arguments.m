function test_misread_arguments()
  % Arguments that would otherwise be misread are refused with a message that
  % names them, in each of the three solver plug-ins. After every refusal the
  % host lives on: a valid call in memory mode and one in file mode give the
  % codes that the same calls give in a fresh Octave process.
  global sparse_mex_root
  [D, ~, Y] = planted_signals(11, 20, 8, 2, 3);
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_folder(work));
  d_file = fullfile(work, 'd.txt');
  y_file = fullfile(work, 'y.txt');
  empty_file = fullfile(work, 'empty.txt');
  write_points(d_file, D);
  write_points(y_file, Y);
  fclose(fopen(empty_file, 'w'));

  plugins = {'third', 'Voskel', [1 3 7]; 'seventh', 'Voskel', [1 3 7]; 'second', 'omp', [1 3 4]};
  cases = bad_cases(D, Y, d_file, y_file, empty_file);
  for p = 1:rows(plugins)
    [edition, name, solvers] = plugins{p, :};
    folder = fullfile(sparse_mex_root, edition);
    % One valid call in memory mode, one in file mode.
    valid = {{D, Y, 3, [], [], [], solvers}, {[], [], 3, d_file, y_file, [], solvers}};
    fresh = fresh_session_codes(folder, name, valid);
    use_folder(folder, sparse_mex_root);
    for c = 1:rows(cases)
      args = cases{c, 1};
      expected = [name ': ' cases{c, 2}];
      message = '(no error)';
      try
        evalc('feval(name, args{:});');
      catch err
        message = err.message;
      end
      assert(strcmp(message, expected), '%s case %d: got "%s", expected "%s"', ...
             edition, c, message, expected);
      for v = 1:numel(valid)
        evalc('a = feval(name, valid{v}{:});');
        assert(isequal(a, fresh{v}), ...
               '%s case %d: valid call %d differs from a fresh session', edition, c, v);
      end
    end

    % Negative numbers stay accepted, and K at the top of the int range runs
    % (99 names no solver, so nothing is allocated for K).
    evalc('feval(name, D, Y, 2, [], [], [], solvers, -1e-3, -2, -1, -1, -1e-3, -1, -0.5);');
    evalc('a = feval(name, D, Y, 2147483647, [], [], [], 99);');
    assert(isequal(size(a), [rows(D) rows(Y)]) && nnz(a) == 0);
  end
end

function cases = bad_cases(D, Y, d_file, y_file, empty_file)
  nul = @(name) sprintf('holds a NUL character (character %d of %d).', numel(name) + 1, ...
                        numel(name) + 5);
  both = ' names no file; in file mode both D_address and Y_address must name point files.';
  k_range = 'K must be a finite number from -2147483648 to 2147483647.';
  cases = {
    {[], [], 2, [d_file char(0) 'junk'], y_file},     ['the file name in D_address ' nul(d_file)]
    {[], [], 2, d_file, [y_file char(0) 'junk']'},    ['the file name in Y_address ' nul(y_file)]
    {D, Y, 2, [], [], ['m' char(0) 'junk']},          'the file name in Model_address holds a NUL character (character 2 of 6).'
    {[], [], 2, [], y_file},                          ['D_address' both]
    {[], [], 2, d_file},                              ['Y_address' both]
    {[], [], 2, d_file, ''},                          ['Y_address' both]
    {[], [], 2, empty_file, y_file},                  ['point file "' empty_file '" named by D_address holds no vectors.']
    {D, Y, 2, [], [], [], [1; 3; 7]},                 'Solver_Type must be a row vector; it is 3-by-1.'
    {D, Y, [2; 3], [], [], [], [1 3]},                'K must be a row vector; it is 2-by-1.'
    {D, Y, 2 + 1i},                                   'K must be real, not complex.'
    {D, Y, 2, [], [], [], 1 + 1i},                    'Solver_Type must be real, not complex.'
    {D, Y, 2147483648},                               k_range
    {D, Y, [2 -2147483650], [], [], [], [1 3]},       k_range
    [{D, Y, 2}, repmat({[]}, 1, 12)],                 'at most 14 arguments are accepted; 15 were given.'
  };
  % Every scalar argument, with every kind of value it must not be.
  names = {'Para_e', 'Para_nIter', 'Para_C', 'Para_n_group', 'Para_e_inner', 'Para_e_outer', 'Para_lambda'};
  faults = {
    'a',       ' must be a number, not text.'
    '1e-6',    ' must be a number, not text.'
    true,      ' must be a number, not a logical value.'
    {1},       ' must be a numeric scalar.'
    1i,        ' must be real, not complex.'
    sparse(1), ' must be a full number, not a sparse array.'
    [1 2],     ' must be a single number; it has 2 elements.'
    NaN,       ' must be a finite number, not NaN.'
    Inf,       ' must be a finite number, not Inf.'
    -Inf,      ' must be a finite number, not -Inf.'
  };
  whole = ' must be a finite number within the int range.';
  for k = 1:numel(names)
    for f = 1:rows(faults)
      args = {D, Y, 2, [], [], [], 1, [], [], [], [], [], [], []};
      args{7 + k} = faults{f, 1};
      message = [names{k} faults{f, 2}];
      value = faults{f, 1};
      if any(strcmp(names{k}, {'Para_nIter', 'Para_n_group'})) && isnumeric(value) ...
         && isscalar(value) && isreal(value) && ~isfinite(value)
        message = [names{k} whole];
      end
      cases(end + 1, :) = {args, message};
    end
  end
end

function use_folder(folder, root)
  for edition = {'third', 'seventh', 'second'}
    other = fullfile(root, edition{1});
    if ~strcmp(other, folder) && any(strcmp(strsplit(path(), pathsep()), other))
      rmpath(other);
    end
  end
  addpath(folder);
  clear Voskel omp
end

function write_points(file, rows_of_values)
  fid = fopen(file, 'w');
  fprintf(fid, [repmat('%.9g ', 1, columns(rows_of_values)) '\n'], rows_of_values');
  fclose(fid);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
