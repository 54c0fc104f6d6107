// A benchmark of ES3 interpreter paths, one part per kind of work. Every part
// runs unless the variable PART names one ("fib", "objects", "appends",
// "trees", "globals"); bench/run-es3bench.sh times each part under several
// engines. Only ES3: no built-in beyond String conversion and print.
var PART_NAME = typeof PART == "undefined" ? "" : PART;
var out = typeof print == "function" ? print : function (s) { console.log(s); };

function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

function objects(count) {
  var total = 0;
  for (var i = 0; i < count; i++) {
    var o = {x: i, y: i + 1, name: "p", next: null};
    total += o.y - o.x;
  }
  return total;
}

function appends(count) {
  var s = "";
  for (var i = 0; i < count; i++) s += "ab";
  return s == "" ? 0 : count * 2;
}

function tree(depth) {
  if (depth == 0) return {left: null, right: null};
  return {left: tree(depth - 1), right: tree(depth - 1)};
}
function check(node) {
  return node.left == null ? 1 : 1 + check(node.left) + check(node.right);
}

var g1 = 0, g2 = 1, g3 = 0;
function globals(count) {
  for (g3 = 0; g3 < count; g3++) {
    g1 = g1 + g2;
    if (g1 > 1000000) g1 = 0;
  }
  return g1;
}

if (PART_NAME == "" || PART_NAME == "fib") out("fib(27) " + fib(27));
if (PART_NAME == "" || PART_NAME == "objects") out("objects " + objects(300000));
if (PART_NAME == "" || PART_NAME == "appends") out("appends " + appends(200000));
if (PART_NAME == "" || PART_NAME == "trees") out("trees " + check(tree(16)));
if (PART_NAME == "" || PART_NAME == "globals") out("globals " + globals(3000000));
