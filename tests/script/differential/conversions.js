// Exceptions thrown by valueOf and toString while an operator converts its
// operands reach the script's catch; "arguments" as a variable and under
// delete.
var throwsValueOf = {valueOf: function () { throw "valueOf"; }, toString: function () { return "7"; }};
var throwsToString = {toString: function () { throw "toString"; }};
var operators = [
  ["*", function (o) { return o * 2; }],
  ["/", function (o) { return 2 / o; }],
  ["%", function (o) { return o % 2; }],
  ["-", function (o) { return o - 1; }],
  ["+", function (o) { return o + 1; }],
  ["unary -", function (o) { return -o; }],
  ["unary +", function (o) { return +o; }],
  ["~", function (o) { return ~o; }],
  ["|", function (o) { return o | 0; }],
  ["&", function (o) { return 1 & o; }],
  ["^", function (o) { return o ^ 1; }],
  ["<<", function (o) { return 1 << o; }],
  [">>", function (o) { return o >> 1; }],
  [">>>", function (o) { return o >>> 1; }],
  ["<", function (o) { return o < 1; }],
  [">=", function (o) { return 1 >= o; }],
  ["==", function (o) { return o == 1; }],
  ["++", function (o) { var x = o; x++; return x; }],
  ["--", function (o) { var x = o; return --x; }],
  ["+=", function (o) { var x = 1; x += o; return x; }],
  ["element key", function (o) { var a = {}; a[throwsToString] = 1; return a; }],
  ["String()", function (o) { return String(throwsToString); }],
  ["concat", function (o) { return "a" + throwsToString; }]
];
for (var i = 0; i < operators.length; i++) {
  var outcome;
  try {
    outcome = "no exception: " + operators[i][1](throwsValueOf);
  } catch (e) {
    outcome = "caught " + e;
  }
  print(operators[i][0], outcome);
}
// The exception does not linger: the next conversion works.
try { throwsValueOf * 1; } catch (e) {}
print({valueOf: function () { return 6; }} * 7);

function varArguments() { var arguments = "A"; return arguments; }
function assignArguments() { arguments = "B"; return arguments; }
function heavyAssignArguments(a) { eval(""); arguments = a; return arguments; }
function keepArguments(a) { var arguments; return arguments[0]; }
function deleteArguments() { return delete arguments; }
function heavyDeleteArguments() { eval(""); return delete arguments; }
print(varArguments(1, 2), assignArguments(1), heavyAssignArguments(3), keepArguments(4));
print(deleteArguments(), heavyDeleteArguments(), typeof deleteArguments.arguments);
