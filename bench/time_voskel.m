% Times one solver run of the third-edition plug-in for compare_peers.py.
% Reads D, Y, K and the solver number (1, OMP_CON, when absent) from
% <folder>/input.mat, codes Y once with tic/toc around the Voskel call, and
% saves the codes, the wall time and the plug-in's own seconds per signal to
% <folder>/output.mat.
% Usage: octave-cli time_voskel.m <folder> <folder holding Voskel.mex>
args = argv();
folder = args{1};
addpath(args{2});

data = load(fullfile(folder, 'input.mat'));
D = data.D; Y = data.Y; K = double(data.K);
solver = 1;
if isfield(data, 'solver')
  solver = double(data.solver);
end

% Load the plug-in and run its code once outside the timing.
evalc('Voskel(D, Y(1, :), K, [], [], [], solver);');

% The group pursuits print progress lines; evalc keeps them off the pipe.
start = tic;
evalc('[alpha, internal] = Voskel(D, Y, K, [], [], [], solver);');
elapsed = toc(start);
save('-v6', fullfile(folder, 'output.mat'), 'alpha', 'elapsed', 'internal');
