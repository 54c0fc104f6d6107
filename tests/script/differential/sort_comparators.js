// Array sort with script comparators: one call set up for the whole sort,
// so everything a comparator can do to its own frame must be undone between
// calls. Formals assigned to, missing formals, local variables, closures
// over the arguments, the arguments object, this, nested functions, a
// comparator that throws (caught inside and outside), that changes the
// array, that returns odd values, and sorts inside a comparator.
function show(label, a) { print(label, a.join(",")); }
function data() { return [5, 3, 9, 1, 7, 3, 8, 2, 6, 4, 0, 11, 10]; }

show("numeric", data().sort(function (x, y) { return x - y; }));
show("descending", data().sort(function (x, y) { return y - x; }));
show("doubles", [2.5, -1.25, 1e300, -1e-300, 0.5, 3].sort(function (x, y) { return x - y; }));

// Formals assigned to, and a variable kept only by the call that set it.
show("assigns formals", data().sort(function (x, y) {
  var d = x - y;
  x = 1000; y = -1000;
  return d;
}));
show("locals start undefined", data().sort(function (x, y) {
  var seen;
  if (seen !== undefined) throw "stale local";
  seen = x;
  return x - y;
}));
// More formals than arguments: the missing ones are undefined on every call.
show("missing formals", data().sort(function (x, y, z, w) {
  if (z !== undefined || w !== undefined) throw "stale formal";
  z = 1; w = 2;
  return x - y;
}));

// The arguments object and its length, a write through it.
var lengths = {};
show("arguments", data().sort(function () {
  lengths[arguments.length] = true;
  var d = arguments[0] - arguments[1];
  arguments[0] = 99;
  return d;
}));
for (var k in lengths) print("arguments.length", k);

// Closures made inside a comparator keep the values of their own call.
var closures = [], pairs = [];
data().sort(function (x, y) {
  if (closures.length < 5) {
    closures.push(function () { return x + ":" + y; });
    pairs.push(x + ":" + y);
  }
  return x - y;
});
var keep = closures.length == 5;
for (var c = 0; c < closures.length; c++) if (closures[c]() != pairs[c]) keep = false;
print("closures keep their call's arguments", keep);

// this is the global object in a plain call.
var thisSeen = 0;
var globalObject = this;
data().sort(function (x, y) { if (this === globalObject) thisSeen++; return x - y; });
print("this is global", thisSeen > 0);

// Nested calls and recursion inside a comparator.
function digitSum(n) { return n < 10 ? n : (n % 10) + digitSum(Math.floor(n / 10)); }
show("nested calls", [19, 28, 5, 100, 37, 46].sort(function (x, y) {
  return digitSum(x) - digitSum(y) || x - y;
}));

// Odd results: strings, booleans, null, undefined, NaN, objects with valueOf.
var odd = [
  ["string", function (x, y) { return String(x - y); }],
  ["boolean", function (x, y) { return x > y; }],
  ["null", function () { return null; }],
  ["undefined", function () {}],
  ["NaN", function () { return NaN; }],
  ["valueOf", function (x, y) { return {valueOf: function () { return x - y; }}; }],
  ["tiny", function (x, y) { return (x - y) * 1e-320; }],
  ["infinite", function (x, y) { return x < y ? -Infinity : x > y ? Infinity : 0; }]
];
for (var o = 0; o < odd.length; o++) {
  var sorted = [3, 1, 2].sort(odd[o][1]);
  print("odd " + odd[o][0], sorted.length, sorted.join(",").length);
}
show("valueOf order", [3, 1, 2].sort(odd[5][1]));

// A comparator that throws: caught inside it, and caught around the sort.
show("caught inside", data().sort(function (x, y) {
  try { if (x == 3) throw "three"; } catch (e) { return x - y; } finally { }
  return x - y;
}));
var calls = 0;
try {
  data().sort(function (x, y) { calls++; if (calls == 5) throw "stop at 5"; return x - y; });
  print("no throw");
} catch (e) {
  print("thrown", e, "after call 5", calls >= 5);
}
// The array a throwing sort leaves behind is whole.
var kept = data();
try { kept.sort(function () { throw 1; }); } catch (e) { print("kept", kept.length, kept.join(",")); }
// Sorting goes on normally afterwards with the same function value.
var cmp = function (x, y) { return x - y; };
show("after throw", data().sort(cmp));

// The comparator changes the array being sorted: the sort's result still
// holds every element once.
var changing = data();
var result = changing.sort(function (x, y) { changing[0] = -1; changing.length = 20; return x - y; });
print("changed", result === changing, result.length);

// A sort inside a comparator (re-entrant), with another comparator and
// with the same one.
show("re-entrant", data().sort(function (x, y) {
  var inner = [y, x, 4, 1].sort(function (p, q) { return q - p; });
  if (inner.length != 4) throw "inner";
  return x - y;
}));
var depth = 0;
function selfSorting(x, y) {
  if (depth < 2) { depth++; [3, 2, 1].sort(selfSorting); depth--; }
  return x - y;
}
show("same comparator inside", data().sort(selfSorting));

// Objects compared by a field, stability of equal keys.
var people = [{n: "a", k: 2}, {n: "b", k: 1}, {n: "c", k: 2}, {n: "d", k: 1}, {n: "e", k: 0}];
people.sort(function (p, q) { return p.k - q.k; });
var names = [];
for (var p = 0; p < people.length; p++) names.push(people[p].n);
print("stable", names.join(""));

// Holes and undefined go last and never reach the comparator.
var holey = [3, , undefined, 1, , 2];
var reached = [];
holey.sort(function (x, y) { reached.push(typeof x, typeof y); return x - y; });
print("holes", holey.length, holey.join("|"), reached.join(",").indexOf("undefined") < 0);

// A native function as the comparator.
show("native comparator", [3, 1, 2].sort(Math.max).sort(function (x, y) { return x - y; }));
// Many elements, through the merges.
var many = [];
for (var i = 0; i < 3000; i++) many.push((i * 7919) % 3001);
many.sort(function (x, y) { return x - y; });
var ordered = true;
for (var i = 1; i < many.length; i++) if (many[i - 1] > many[i]) ordered = false;
print("many", ordered, many[0], many[2999]);
