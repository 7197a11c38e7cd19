function test_seventh_both_plugins()
  % Both editions' Voskel load in turn from their own folders, each with its
  % own numbering: 2 is OMP_CH in the third edition, OMP_GROUP in the seventh.
  global sparse_mex_root
  third = fullfile(sparse_mex_root, 'third');
  seventh = fullfile(sparse_mex_root, 'seventh');
  D = randn(20, 8);
  Y = randn(3, 8);
  for round = 1:2
    rmpath(seventh); addpath(third); clear Voskel;
    text = evalc('a3 = Voskel(D, Y, 2, [], [], [], [2 18 1]);');
    assert(any(strfind(text, "\nOMP_CH\n")) && isempty(strfind(text, "P_GMP")));
    rmpath(third); addpath(seventh); clear Voskel;
    text = evalc('a7 = Voskel(D, Y, 2, [], [], [], [2 18 1]);');
    assert(any(strfind(text, "\nOMP_GROUP\n")) && any(strfind(text, "\nP_GMP\n")));
    assert(isequal(size(a3), size(a7), [20 9]));
  end
end
