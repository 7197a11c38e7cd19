function test_memory_refusal()
  % A call whose arrays exceed the machine's memory is refused before it
  % allocates them, in every solver plug-in: the message names what sized the
  % run and the memory present, the process's peak memory hardly moves, and a
  % valid call after it codes as a fresh session does.
  global sparse_mex_root
  D = sin((1:20)' * (1:16) / 7);
  Y = cos((1:64)' * (1:16) / 5);
  wide_D = sin((1:2)' * (1:100000) / 9);
  wide_Y = cos((1:100000) / 11);
  k = 2e9;
  groups = {'K = 1, Para_n_group = 2000000000 and Para_nIter = 20 are', ...
            {wide_D, wide_Y, 1, [], [], [], 7, [], 20, [], 2e9}};
  plugins = {
    % folder, function, {message start, arguments}
    'third', 'Voskel', {
      'K = 2000000000 is', 'OMP_CON', {D, Y, k, [], [], [], 1}
      'K = 2000000000 is', 'SP', {D, Y, k, [], [], [], 3}
      'K = 2000000000 is', 'COSOMP', {D, Y, k, [], [], [], 4}
      'K = 2000000000 is', 'IHT', {D, Y, k, [], [], [], 5}
      'K = 2000000000 is', 'OMPR', {D, Y, k, [], [], [], 17}
      groups{1}, 'ECMP', groups{2}
    }
    'seventh', 'Voskel', {
      'K = 2000000000 is', 'OMP_CON', {D, Y, k, [], [], [], 1}
      'K = 2000000000 is', 'SP', {D, Y, k, [], [], [], 3}
      'K = 2000000000 is', 'IHT', {D, Y, k, [], [], [], 5}
      groups{1}, 'ECMP', groups{2}
      'K = 2000000000 and Para_n_group = 6 are', 'P_GMP', {D, Y, k, [], [], [], 18}
      'K = 2000000000 and Para_n_group = 6 are', 'BP_GMP', {D, Y, k, [], [], [], 19}
      'K = 2000000000 and Para_n_group = 6 are', 'CBP_GMP', {D, Y, k, [], [], [], 20}
    }
    'second', 'omp', {
      'K = 2000000000 is', 'OMP_CON', {D, Y, k, [], [], [], 1}
      'K = 2000000000 is', 'COSOMP', {D, Y, k, [], [], [], 4}
      'K = 2000000000 is', 'IHT', {D, Y, k, [], [], [], 5}
      groups{1}, 'ECMP', groups{2}
    }
  };
  memory = sprintf('%d', physical_memory());
  % K = 1e6 over 20 atoms fits, and runs as it always has.
  valid = {{D, Y, 3, [], [], [], [1 3 7]}, {D, Y(1:3, :), 1e6, [], [], [], 1}};
  for p = 1:rows(plugins)
    [folder, fn, cases] = plugins{p, :};
    use_plugin(folder, fn);
    evalc('feval(fn, D, Y, 2, [], [], [], 1);');  % loaded before measuring
    for c = 1:rows(cases)
      [sized_by, run, args] = cases{c, :};
      pattern = ['^' fn ': ' regexptranslate('escape', sized_by) ...
                 ' too large for this machine: the ' run ' run needs (\d+) bytes of ' ...
                 'memory, more than the ' memory ' bytes of physical memory this machine has\.$'];
      before = peak_kb();
      raised = false;
      try
        evalc('feval(fn, args{:});');
      catch err
        raised = true;
        needed = regexp(err.message, pattern, 'tokens', 'once');
        assert(!isempty(needed), '%s %s: got "%s"', folder, run, err.message);
        assert(str2double(needed{1}) > str2double(memory));
      end
      assert(raised, '%s %s raised no error', folder, run);
      grown = peak_kb() - before;
      assert(grown < 64 * 1024, '%s %s: the peak grew by %d kB', folder, run, grown);
    end
    for v = 1:numel(valid)
      evalc('here = feval(fn, valid{v}{:});');
      assert(isequal(here, fresh_session_codes(folder, fn, valid{v})), ...
             '%s: valid call %d codes differ from a fresh session''s', folder, v);
    end
  end
  use_plugin('third', 'Voskel');
end

function use_plugin(folder, fn)
  global sparse_mex_root
  on_path = strsplit(path(), pathsep());
  for f = {'third', 'seventh', 'second'}
    if any(strcmp(on_path, fullfile(sparse_mex_root, f{1})))
      rmpath(fullfile(sparse_mex_root, f{1}));
    end
  end
  addpath(fullfile(sparse_mex_root, folder));
  clear('Voskel', 'omp');
end

% sysconf(_SC_PHYS_PAGES) times the page size, which Linux reports as MemTotal.
function bytes = physical_memory()
  kb = regexp(fileread('/proc/meminfo'), 'MemTotal:\s*(\d+) kB', 'tokens', 'once');
  bytes = str2double(kb{1}) * 1024;
end

function kb = peak_kb()
  hwm = regexp(fileread('/proc/self/status'), 'VmHWM:\s*(\d+) kB', 'tokens', 'once');
  kb = str2double(hwm{1});
end

% The codes of fn(args{:}) in a new Octave process with only this plug-in.
function alpha = fresh_session_codes(folder, fn, args)
  global sparse_mex_root
  input = [tempname() '.mat'];
  output = [tempname() '.mat'];
  save('-binary', input, 'args');
  code = sprintf(['addpath(''%s''); load(''%s''); ' ...
                  'evalc(''alpha = %s(args{:});''); save(''-binary'', ''%s'', ''alpha'');'], ...
                 fullfile(sparse_mex_root, folder), input, fn, output);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  status = system(sprintf('"%s" --no-gui --norc --silent --eval "%s"', octave, code));
  loaded = load(output);
  delete(input);
  delete(output);
  assert(status == 0);
  alpha = loaded.alpha;
end
