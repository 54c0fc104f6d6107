// Loose and strict equality across types (no arrays: the values are listed one by one).
function show(a, b, label) {
  print(label, a == b, a != b, a === b, a !== b);
}
show(null, undefined, "null/undefined");
show(null, 0, "null/0");
show(undefined, 0, "undefined/0");
show("1", 1, "'1'/1");
show(true, 1, "true/1");
show(false, "", "false/''");
show("0", false, "'0'/false");
show(NaN, NaN, "NaN/NaN");
show(1, 1.0, "1/1.0");
show(0, -0, "0/-0");
show("abc", "ab" + "c", "strings");
var o = {}, p = {};
show(o, p, "two objects");
show(o, o, "same object");
var n = {valueOf: function () { return 42; }};
show(n, 42, "valueOf/42");
var st = {toString: function () { return "x"; }};
show(st, "x", "toString/'x'");
show(2, "2.0", "2/'2.0'");
