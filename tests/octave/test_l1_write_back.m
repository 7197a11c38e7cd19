function test_l1_write_back()
  % ADM writes e_inner := 5e-5 and TRUN e_inner := 0.001 into the call's
  % parameter block: a FISTA or ProxL12 run after them in the same call codes
  % as it does alone with that e_inner, whatever Para_e_inner said.
  randn('state', 9);
  rand('state', 9);
  n_atoms = 96; dim = 32; n_signals = 5;
  D = randn(n_atoms, dim);
  D = D ./ sqrt(sum(D .^ 2, 2));
  Y = randn(n_signals, dim);
  e_inner = 1e-7;
  cases = {[12 10], 5e-5; [13 8], 0.001; [14 10], 0.001};
  for c = 1:rows(cases)
    list = cases{c, 1};
    written = cases{c, 2};
    alpha = Voskel(D, Y, 4, [], [], [], list, [], [], [], [], e_inner);
    later = alpha(:, n_signals + (1:n_signals));
    alone = Voskel(D, Y, 4, [], [], [], list(2), [], [], [], [], written);
    assert(isequal(later, alone), sprintf('run list [%d %d]', list));
    % the written value is what made the difference
    unwritten = Voskel(D, Y, 4, [], [], [], list(2), [], [], [], [], e_inner);
    assert(!isequal(later, unwritten), sprintf('run list [%d %d]: no effect', list));
  end
end
