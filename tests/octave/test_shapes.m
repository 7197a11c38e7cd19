function test_shapes()
  % Output layout: one sparse column per solver and signal, one time per solver.
  D = randn(20, 8);
  Y = randn(5, 8);
  [alpha, t] = Voskel(D, Y, 3, [], [], [], [9 15 0]);
  assert(issparse(alpha) && isa(alpha, 'double'));
  assert(isequal(size(alpha), [20 15]));
  assert(nnz(alpha) == 0);
  assert(isequal(size(t), [3 1]) && all(isfinite(t)) && all(t >= 0));

  % Defaults: ECMP alone, with its two messages.
  text = evalc('[alpha, t] = Voskel(D, Y);');
  assert(any(strfind(text, "Success in reading data; num of signal = 5\n")));
  assert(any(strfind(text, "Please specify the correct solver\nUsing ECMP as default solver!\nECMP\n")));
  assert(isequal(size(alpha), [20 5]) && isequal(size(t), [1 1]));

  % A number outside the table prints no name and still reports its time.
  text = evalc('[alpha, t] = Voskel(D, Y, 2, [], [], [], 99);');
  assert(any(strfind(text, "num of signal = 5\n\nDecoding time per signal = ")));

  % No signals: no columns, and a time of 0 rather than NaN.
  [alpha, t] = Voskel(D, zeros(0, 8), 2, [], [], [], 9);
  assert(isequal(size(alpha), [20 0]) && t == 0);

  % One output only.
  alpha = Voskel(D, Y, 2, [], [], [], [9 9]);
  assert(isequal(size(alpha), [20 10]));
end
