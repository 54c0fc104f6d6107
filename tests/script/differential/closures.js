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
