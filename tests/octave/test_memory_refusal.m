function test_memory_refusal()
  % A call whose arrays exceed the machine's memory is refused before it
  % allocates them, in every solver plug-in: the message names what sized the
  % run and the memory present, the process's peak memory hardly moves, and
  % valid calls after it in the same session (memory_refusal_session) code as
  % a fresh session does.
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
  % K = 1e6 over 20 atoms fits, and runs as it always has.
  valid = {{D, Y, 3, [], [], [], [1 3 7]}, {D, Y(1:3, :), 1e6, [], [], [], 1}};
  for p = 1:rows(plugins)
    [folder, fn, cases] = plugins{p, :};
    session = [tempname() '.mat'];
    codes_file = [tempname() '.mat'];
    plugin = fullfile(sparse_mex_root, folder);
    save('-binary', session, 'plugin', 'fn', 'cases', 'valid');
    % The session runs under a 4 GB address-space limit, so that a call that
    % were not refused would fail there instead of exhausting the machine.
    [status, out] = run_octave(sprintf('memory_refusal_session(''%s'', ''%s'')', ...
                                       session, codes_file));
    delete(session);
    assert(status == 0, '%s: %s', folder, out);
    after = load(codes_file);
    delete(codes_file);
    fresh = fresh_session_codes(plugin, fn, valid);
    for v = 1:numel(valid)
      assert(isequal(after.codes{v}, fresh{v}), ...
             '%s: valid call %d codes differ from a fresh session''s', folder, v);
    end
  end
end

% Runs code in a new Octave process that finds this folder's helpers.
function [status, out] = run_octave(code)
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  here = fileparts(mfilename('fullpath'));
  [status, out] = system(sprintf(['ulimit -v 4000000 && "%s" --no-gui --norc --silent ' ...
                                  '--eval "addpath(''%s''); %s"'], octave, here, code));
end
