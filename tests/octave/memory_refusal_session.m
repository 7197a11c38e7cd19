function memory_refusal_session(session, codes_file)
  % One Octave session of test_memory_refusal: every case of `session` must
  % be refused with its message while the process's peak memory stays put;
  % then the valid calls run in the same session and their codes go to
  % codes_file.
  load(session);  % plugin, fn, cases, valid
  addpath(plugin);
  evalc('feval(fn, valid{1}{1}, valid{1}{2}, 2, [], [], [], 1);');  % loaded before measuring
  memory = sprintf('%d', physical_memory());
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
      assert(!isempty(needed), '%s: got "%s"', run, err.message);
      assert(str2double(needed{1}) > str2double(memory));
    end
    assert(raised, '%s raised no error', run);
    grown = peak_kb() - before;
    assert(grown < 64 * 1024, '%s: the peak grew by %d kB', run, grown);
  end
  codes = cell(size(valid));
  for v = 1:numel(valid)
    evalc('codes{v} = feval(fn, valid{v}{:});');
  end
  save('-binary', codes_file, 'codes');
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
