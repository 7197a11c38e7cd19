function test_drumlet()
  % The first edition's plug-in: its status line, its argument checks, and no
  % output.
  D = randn(4, 3);
  Y = randn(2, 3);
  out = evalc('Drumlet(D, Y, 2, ''dict.txt'', ''sig.txt'', ''model'');');
  assert(strcmp(out, '0--0--0'), 'printed "%s"', out);
  out = evalc('Drumlet(D, Y, 2, ''dict.txt'', ''sig.txt'', [''m''; ''o'']);');
  assert(strcmp(out, '0--0--0'), 'a column of characters: printed "%s"', out);
  cases = {
    {D, Y, 2, 'a', 'b'},                        'OMP requires 6 input arguments (D, Y, K, Dict_Adr, Sig_Adr, Model_Adr); 5 were given.'
    {D * 1i, Y, 2, 'a', 'b', 'c'},              'OMP requires that D be a double matrix.'
    {D, single(Y), 2, 'a', 'b', 'c'},           'OMP requires that Y be a double matrix.'
    {D, Y, [1 2], 'a', 'b', 'c'},               'OMP requires that K be a double scalar.'
    {D, Y, 2, 7, 'b', 'c'},                     'OMP requires that Dict_Adr should be 1-D string.'
    {D, Y, 2, 'a', ['ab'; 'cd'], 'c'},          'OMP requires that Sig_Adr should be 1-D string.'
    {D, Y, 2, 'a', 'b', ''},                    'OMP requires that Model_Adr should be 1-D string.'
    {D, Y, 2, repmat('a', 1, 1024), 'b', 'c'},  'the file name in Dict_Adr has 1024 characters; at most 1023 are accepted.'
  };
  for i = 1:rows(cases)
    args = cases{i, 1};
    raised = false;
    try
      evalc('Drumlet(args{:});');
    catch err
      raised = true;
      assert(strcmp(err.message, ['Drumlet: ' cases{i, 2}]), 'case %d: got "%s"', i, err.message);
    end
    assert(raised, 'case %d raised no error', i);
  end
  % Asking for an output: there is none.
  raised = false;
  try
    evalc('x = Drumlet(D, Y, 2, ''a'', ''b'', ''c'');');
  catch
    raised = true;
  end
  assert(raised, 'Drumlet returned a value');
end
