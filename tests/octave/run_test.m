% Runs one end-to-end test function against the built plug-ins.
% Usage: octave-cli run_test.m <test name> <folder holding mex/<edition>/>
% Tests named test_seventh_* run against the seventh edition's plug-in, the
% others against the third's; the folder stays in the global sparse_mex_root
% for tests that switch between them.
args = argv();
name = args{1};
global sparse_mex_root
sparse_mex_root = args{2};
addpath(fileparts(mfilename('fullpath')));
if strncmp(name, 'test_seventh_', 13)
  addpath(fullfile(sparse_mex_root, 'seventh'));
else
  addpath(fullfile(sparse_mex_root, 'third'));
end
addpath(fullfile(sparse_mex_root, 'first'));
feval(name);
printf('%s passed\n', name);
