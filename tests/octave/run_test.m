% Runs one end-to-end test function against the built plug-ins.
% Usage: octave-cli run_test.m <test name> <folder holding mex/<edition>/>
args = argv();
name = args{1};
mex_root = args{2};
addpath(fileparts(mfilename('fullpath')));
addpath(fullfile(mex_root, 'third'));
addpath(fullfile(mex_root, 'second'));
addpath(fullfile(mex_root, 'first'));
feval(name);
printf('%s passed\n', name);
