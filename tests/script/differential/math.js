// Math: the constants, the special cases of every function (NaN, infinities,
// signed zeros), rounding, and results that libm gives exactly.
function t(v) { return v === 0 && 1 / v < 0 ? "-0" : String(v); }
var specials = [NaN, Infinity, -Infinity, 0, -0, 1, -1, 0.5, -0.5, 2, -2.5, 1e300, -1e-300];
var names = ["abs", "acos", "asin", "atan", "ceil", "cos", "exp", "floor", "log", "round", "sin", "sqrt", "tan"];
for (var n = 0; n < names.length; n++) {
  var row = [];
  for (var i = 0; i < specials.length; i++) {
    var r = Math[names[n]](specials[i]);
    // Transcendental results other than the special cases may differ in the
    // last bit between libraries: print them to 12 digits.
    row.push(typeof r == "number" && isFinite(r) && r != Math.round(r) ? r.toPrecision(12) : t(r));
  }
  print(names[n], row.join(" "));
}
var pairs = [[NaN, 0], [0, NaN], [1, NaN], [-1, Infinity], [1, Infinity], [2, -Infinity], [0.5, Infinity],
             [0, -1], [-0, -1], [-0, -3], [-0, 3], [-8, 1 / 3], [Infinity, -1], [-Infinity, 3], [-Infinity, 2],
             [2, 10], [-2, 3], [0, 0], [1, -0]];
var pow = [], atan2 = [];
for (i = 0; i < pairs.length; i++) {
  pow.push(t(Math.pow(pairs[i][0], pairs[i][1])));
  var a = Math.atan2(pairs[i][0], pairs[i][1]);
  atan2.push(isFinite(a) && a != 0 ? a.toPrecision(12) : t(a));
}
print("pow", pow.join(" "));
print("atan2", atan2.join(" "));
print("atan2 zeros", t(Math.atan2(0, 0)), t(Math.atan2(-0, 0)), t(Math.atan2(0, -0)).slice(0, 8), t(Math.atan2(-0, -0)).slice(0, 9));
print("max min", t(Math.max()), t(Math.min()), t(Math.max(1, NaN, 3)), t(Math.min(0, -0)), t(Math.max(-0, 0)), Math.max(1, "5", 3));
print("round", t(Math.round(-0.5)), t(Math.round(-0.4)), t(Math.round(2.5)), t(Math.round(-2.5)),
      Math.round(0.49999999999999994), Math.round(4503599627370497), t(Math.round(-0)));
print("ceil floor", t(Math.ceil(-0.5)), t(Math.floor(0.5)), t(Math.floor(-0)), Math.ceil(1e20));
print("constants", Math.E, Math.LN10, Math.LN2, Math.LOG2E, Math.LOG10E, Math.PI, Math.SQRT1_2, Math.SQRT2);
var inRange = true;
for (i = 0; i < 1000; i++) {
  var r = Math.random();
  if (!(r >= 0 && r < 1)) inRange = false;
}
print("random in [0, 1)", inRange);
