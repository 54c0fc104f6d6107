// Calls made from native code while a scripted frame is current, run under
// collector stress (nimbo js --stress 1): conversions calling toString and
// valueOf, a sort comparator, call and apply. Each line printed is checked;
// a fault in marking the frames crashes the run.
function Point(x) { this.x = x; }
Point.prototype.toString = function () { return "p" + this.x; };
Point.prototype.valueOf = function () { return this.x; };

var points = [];
for (var i = 0; i < 100; i++) points[i] = new Point(i);
// q - p.x converts q through valueOf, called while the comparator runs.
points.sort(function (p, q) { return q - p.x; });
print("sorted " + points[0].x + " " + points[99].x);

var words = [];
for (var i = 0; i < 60; i++) words[i] = {n: i % 7, toString: function () { return "w" + this.n; }};
words.sort(function (a, b) { return ("" + a) < ("" + b) ? -1 : ("" + a) > ("" + b) ? 1 : 0; });
print("words " + words[0] + " " + words[59]);

var total = 0;
var holder = {value: 0, valueOf: function () { return this.value + new Point(1).valueOf(); }};
for (var i = 0; i < 50; i++) { holder.value = holder * 1 + ("" + points[i]).length; total += holder.value % 10; }
print("conversions " + total + " " + holder.value);

function sum() {
  var s = 0;
  for (var i = 0; i < arguments.length; i++) s += arguments[i] * 1;
  return s;
}
var applied = 0;
for (var i = 0; i < 40; i++) applied += sum.apply(null, [points[i], new Point(1), "2"]) + sum.call(null, points[i]);
print("calls " + applied);
