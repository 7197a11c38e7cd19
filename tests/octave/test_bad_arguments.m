function test_bad_arguments()
  % Each argument the engine cannot take raises an error; Octave lives on.
  D = randn(6, 4);
  Y = randn(2, 4);
  missing = [tempname() '.txt'];
  cases = {
    {D * 1i, Y},                               'D must be a real, dense, two-dimensional double matrix.'
    {sparse(D), Y},                            'D must be a real, dense, two-dimensional double matrix.'
    {single(D), Y},                            'D must be a real, dense, two-dimensional double matrix.'
    {D, {Y}},                                  'Y must be a real, dense, two-dimensional double matrix.'
    {D, randn(2, 5)},                          'Y must have as many columns as D (D has 4, Y has 5).'
    {zeros(0, 4), Y},                          'D must hold at least one atom (one row).'
    {D, Y, NaN},                               'K must be a finite number from -2147483648 to 2147483647.'
    {D, Y, Inf},                               'K must be a finite number from -2147483648 to 2147483647.'
    {D(1, :), Y},                              'K must be given when D holds a single atom.'
    {D, Y, 2, [], [], [], NaN},                'Solver_Type must be a finite number within the int range.'
    {D, Y, 2, [], [], [], 1, [], NaN},         'Para_nIter must be a finite number within the int range.'
    {D, Y, 2, [], [], [], 1, [], [], [], 3e9}, 'Para_n_group must be a finite number within the int range.'
    {D, Y, 2, [], [], [], 1, struct('e', 1)},  'Para_e must be a numeric scalar.'
    {D, Y, 2, [], [], [], 1, [], [], @sin},    'Para_C must be a numeric scalar.'
    {[D; NaN(1, 4)], Y},                       'D holds a value that is not a finite single-precision number (row 7, column 1).'
    {D, [Y; 1 1 Inf 1]},                       'Y holds a value that is not a finite single-precision number (row 3, column 3).'
    {[], [], 2, missing, missing},             ['cannot open point file "' missing '": No such file or directory']
    {[], [], 2, repmat('a', 1, 1024), 'b'},    'the file name in D_address has 1024 characters; at most 1023 are accepted.'
  };
  for i = 1:rows(cases)
    args = cases{i, 1};
    expected = ['Voskel: ' cases{i, 2}];
    raised = false;
    try
      evalc('Voskel(args{:});');
    catch err
      raised = true;
      assert(strcmp(err.message, expected), 'case %d: got "%s"', i, err.message);
    end
    assert(raised, 'case %d raised no error', i);
  end
  % The plug-in still works after all of them.
  [alpha, t] = Voskel(D, Y, 2, [], [], [], 9);
  assert(isequal(size(alpha), [6 2]));
end
