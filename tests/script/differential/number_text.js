// Numbers joined to strings by "+" (either side, integers at the edges of
// the small-integer and 32-bit ranges, doubles, -0, exponents), short and
// long results, and the remainder operator on integral doubles.
var values = [0, -0, 1, -1, 7, 1073741823, 1073741824, -1073741824, -1073741825, 2147483647, 2147483648,
  -2147483648, -2147483649, 4294967296, 9007199254740991, 9007199254740992, 9007199254740993, 1e21, 1e-7, 1.5,
  -1.5, 0.1 + 0.2, 123456789012345680000, 1 / 0, -1 / 0, 0 / 0, 5e-324, 1.7976931348623157e308];
for (var i = 0; i < values.length; i++) {
  var v = values[i];
  print(i, "k" + v, v + "k", "" + v, v + "", String(v), "x" + v + "y");
}
// Results either side of the length kept in a string's cell.
var long = "";
for (var n = 0; n < 80; n++) {
  long = long + n % 10;
  if (n % 9 == 0 || n > 66 && n < 76) print(long.length, long, 2147483648 + long, long + -0.5);
}
var pieces = [];
for (var p = 0; p < 40; p++) pieces[p] = "p" + p * 1103515245;
print(pieces.join(","));
pieces.sort();
print(pieces.join(","));

// Remainder: integral doubles, signs, -0, large and inexact operands.
var pairs = [[7, 3], [-7, 3], [7, -3], [-7, -3], [-6, 3], [6, -3], [-0, 5], [0, -5], [2147483648, 1000],
  [-2147483648, 7], [9007199254740992, 3], [-9007199254740992, 10], [9007199254740994, 7], [1e21, 7],
  [-1e21, 7], [1e300, 7], [5, 1e300], [5, 1 / 0], [1 / 0, 5], [5, 0], [5.5, 2], [-5.5, 2], [13, 2.5],
  [13 * 1103515245 + 12345, 2147483648], [4611686018427389952, 2147483647], [-9e18, 1000000007],
  [9223372036854774784, 3], [-9223372036854774784, 9223372036854774784], [9223372036854775808, 3],
  [2147483647 * 1103515245 + 12345, 2147483648], [7, 4611686018427389952], [-4611686018427389952, -3]];
for (var k = 0; k < pairs.length; k++) {
  var r = pairs[k][0] % pairs[k][1];
  print(pairs[k][0], pairs[k][1], r, r === 0 ? 1 / r : "");
}
var state = 12345, sum = 0;
for (var j = 0; j < 1000; j++) {
  state = (state * 1103515245 + 12345) % 2147483648;
  sum = (sum + state) % 1000003;
}
print(state, sum);
