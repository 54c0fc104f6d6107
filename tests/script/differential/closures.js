// Closures, recursion, arguments, this, constructors and prototypes.
function counter() {
  var n = 0;
  return function () { n++; return n; };
}
var c1 = counter(), c2 = counter();
c1(); c1();
print(c1(), c2());
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(20));
function sum() {
  var s = 0;
  for (var i = 0; i < arguments.length; i++) s += arguments[i];
  return s;
}
print(sum(), sum(1), sum(1, 2, 3, 4), sum(1, "2"));
function Point(x, y) { this.x = x; this.y = y; }
Point.prototype.norm2 = function () { return this.x * this.x + this.y * this.y; };
var p = new Point(3, 4);
print(p.norm2(), p instanceof Point, p.constructor === Point, "x" in p, "norm2" in p, "z" in p);
function Made() { return {made: true}; }
print(new Made().made, new Made() instanceof Made);
var adders = {};
for (var k = 0; k < 3; k++) {
  adders["a" + k] = (function (j) { return function (v) { return v + j; }; })(k);
}
print(adders.a0(10), adders.a1(10), adders.a2(10));
var named = function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); };
print(named(10), typeof fact);
function outer() {
  var v = "outer";
  function inner() { return v; }
  v = "changed";
  return inner();
}
print(outer());
var obj = {
  name: "obj",
  who: function () { return this.name; }
};
var who = obj.who;
var name = "global";
print(obj.who(), who());
function apply(f, a, b) { return f(a, b); }
print(apply(function (a, b) { return a * b; }, 6, 7));
function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }
print(deep(500));
// Names of a function's frame reached from closures: each closure sees the
// frame it was made in, names that Function.prototype or Object.prototype
// also hold (call, toString, constructor) are the frame's own, and a closure
// that holds properties of its own still reaches its frame.
function frame(a, b) {
  var call = a + b, toString = "own", constructor = b, prototype = a * b;
  function inner(c) {
    return [a, b, c, call, toString, constructor, prototype, typeof arguments, arguments.length].join();
  }
  inner.mark = a;
  var later = function () { a = a * 10; return inner(3); };
  return [inner, later];
}
var f1 = frame(1, 2), f2 = frame(3, 4);
print(f1[0](9), f2[0](8), f1[1](), f1[0](7), f2[0].mark);
function noVars() { return function () { return typeof frame + typeof hasOwnProperty + typeof nothing; }; }
print(noVars()());
function shadow(x) {
  var get = function () { return x; };
  eval("var x = 'from eval'");
  return get();
}
print(shadow("arg"));
function withObject(o) {
  var v = "frame";
  with (o) { return (function () { return v; })(); }
}
print(withObject({}), withObject({v: "object"}));
function twoLevels(a) {
  function mid(x) { var y = x + a; return function () { return [x, y, a].join(); }; }
  mid.own = true;
  function now(x) { return (function () { return x + a; })(); }
  now.own = true;
  var plain = function (x) { return function () { return x; }; };
  return mid(1)() + " " + mid(2)() + " " + plain("p")() + " " + now(5);
}
print(twoLevels(10), twoLevels(20));
