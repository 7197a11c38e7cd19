% The codes of fn(args{:}) for each argument list in calls, in order, from a
% new Octave process that has only the plug-in folder on its path and has run
% nothing else (so no point-file length is fixed there yet).
function codes = fresh_session_codes(folder, fn, calls)
  input = [tempname() '.mat'];
  output = [tempname() '.mat'];
  save('-binary', input, 'calls');
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  if ~exist(octave, 'file')
    octave = 'octave-cli';
  end
  code = sprintf(['addpath(''%s''); load(''%s''); codes = cell(size(calls)); ' ...
                  'for c = 1:numel(calls) evalc(''codes{c} = %s(calls{c}{:});''); end; ' ...
                  'save(''-binary'', ''%s'', ''codes'');'], folder, input, fn, output);
  [status, out] = system(sprintf('"%s" --no-gui --norc --silent --eval "%s"', octave, code));
  delete(input);
  assert(status == 0, 'the fresh session failed: %s', out);
  loaded = load(output);
  delete(output);
  codes = loaded.codes;
end
