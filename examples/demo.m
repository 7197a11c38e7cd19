% Codes a small planted example with the third-edition plug-in and prints
% what came back.
% Usage: octave-cli demo.m [folder holding mex/<edition>/]
args = argv();
if isempty(args)
  mex_root = fullfile(fileparts(mfilename('fullpath')), '..', 'build', 'mex');
else
  mex_root = args{1};
end
addpath(fullfile(mex_root, 'third'));

% A dictionary of 128 unit-norm atoms of length 32, one atom per row.
rand('seed', 7); randn('seed', 7);
n_atoms = 128; dim = 32; K = 4; n_signals = 6;
D = randn(n_atoms, dim);
D = D ./ sqrt(sum(D .^ 2, 2));

% Each signal is a weighted sum of K atoms.
truth = zeros(n_atoms, n_signals);
for s = 1:n_signals
  support = randperm(n_atoms, K);
  truth(support, s) = sign(randn(K, 1)) .* (1 + rand(K, 1));
end
Y = (D' * truth)';

[alpha, t] = Voskel(D, Y, K, [], [], [], 1);

printf('\nOMP_CON coded %d signals over %d atoms, K = %d:\n', n_signals, n_atoms, K);
for s = 1:n_signals
  found = find(alpha(:, s))';
  planted = find(truth(:, s))';
  err = norm(full(alpha(:, s)) - truth(:, s)) / norm(truth(:, s));
  printf('  signal %d: atoms found [%s], planted [%s], relative error %.2e\n', ...
         s, num2str(found), num2str(planted), err);
end
printf('time per signal: %.2e seconds\n', t);
