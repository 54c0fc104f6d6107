// with: names resolved on the object first, assignments, functions made inside.
var o = {a: 1, b: 2};
var a = "global a";
var c = "global c";
with (o) {
  print(a, b, c);
  a = 10;
  c = "changed c";
  var d = "declared in with";
}
print(o.a, a, c, d, typeof o.c, typeof o.d);
function make() {
  var scope = {v: "from object"};
  var v = "local";
  with (scope) {
    return function () { return v; };
  }
}
print(make()());
var depth = 0;
with ({x: 1}) {
  with ({y: 2}) {
    depth = x + y;
  }
}
print(depth);
try {
  with ({t: "in"}) {
    throw t;
  }
} catch (e) {
  print("caught", e, typeof t);
}
