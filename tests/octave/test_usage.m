function test_usage()
  % Fewer than two arguments: the usage text and an empty 0-by-0 result.
  text = evalc('a = Voskel();');
  assert(strncmp(text, "Usage: [alpha, time] = Voskel(D, Y, K,D_address, Y_address,Model_address, Solver_Type, ...,\n", 91));
  assert(any(strfind(text, "8:  ProxL12. \n9:  COORL1;\n")));
  assert(text(end) == "\n");
  assert(isequal(size(a), [0 0]) && isa(a, 'double'));
  text1 = evalc('b = Voskel(randn(3, 4));');
  assert(strcmp(text, text1));
  assert(isempty(b));
end
