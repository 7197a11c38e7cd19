function [D, X, Y] = planted_signals(seed, n_atoms, dim, K, n_signals, dictionary)
  % Planted sparse data for the end-to-end tests, drawn after seeding randn
  % and rand with seed: a dictionary D of n_atoms rows of length dim (unit-norm
  % Gaussian rows, or with dictionary = 'orthonormal' the transposed Q of a
  % Gaussian matrix's QR, n_atoms = dim), codes X (n_atoms by n_signals, K
  % random atoms per column with magnitudes in [1, 2] and random signs) and
  % their signals Y = (D' * X)' as rows. The draws come in a fixed order, so
  % a seed gives the same data on every run.
  if nargin < 6
    dictionary = 'gaussian';
  end
  randn('state', seed);
  rand('state', seed);
  if strcmp(dictionary, 'orthonormal')
    [Q, ~] = qr(randn(dim));
    D = Q';
  else
    D = randn(n_atoms, dim);
    D = D ./ sqrt(sum(D .^ 2, 2));
  end
  X = zeros(n_atoms, n_signals);
  for s = 1:n_signals
    support = randperm(n_atoms, K);
    X(support, s) = (1 + rand(K, 1)) .* sign(randn(K, 1));
  end
  Y = (D' * X)';
end
