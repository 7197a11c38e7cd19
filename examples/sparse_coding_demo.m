% Codes a small planted example with the third-edition plug-in, first with
% OMP_CON and then with the default call Voskel(D, Y) (ECMP), and prints what
% came back.
% Usage: octave-cli sparse_coding_demo.m [folder holding mex/<edition>/]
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

function show(title, alpha, t, truth, D, Y)
  printf('\n%s\n', title);
  for s = 1:columns(truth)
    found = find(alpha(:, s))';
    planted = find(truth(:, s))';
    fit = norm(D' * full(alpha(:, s)) - Y(s, :)') / norm(Y(s, :));
    printf('  signal %d: atoms found [%s], planted [%s], relative residual %.2e\n', ...
           s, num2str(found), num2str(planted), fit);
  end
  printf('  time per signal: %.2e seconds\n', t);
end

% The solvers print their progress lines; the demo shows only the codes.
evalc('[alpha, t] = Voskel(D, Y, K, [], [], [], 1);');
show(sprintf('OMP_CON, K = %d, coded %d signals over %d atoms:', K, n_signals, n_atoms), ...
     alpha, t, truth, D, Y);

% The default call: ECMP with K = floor(dim / log(n_atoms)) atoms per group.
evalc('[alpha, t] = Voskel(D, Y);');
show(sprintf('Voskel(D, Y): ECMP with its default K = %d:', floor(dim / log(n_atoms))), ...
     alpha, t, truth, D, Y);
