// Element reads and writes from script on arrays kept as a vector and on
// arrays turned into property records (a store far past the end does that
// for good): holes read through Array.prototype, for-in, "in", delete,
// length, counting loops and the methods that rebuild arrays.
function show(label, a) {
  var parts = [];
  for (var i = 0; i < a.length && i < 24; i++) parts.push(i in a ? String(a[i]) : "h");
  var keys = [];
  for (var k in a) keys.push(k);
  print(label, a.length, "[" + parts.join(" ") + "]", "{" + keys.join(" ") + "}");
}
function make(form, values) {
  var a = [];
  if (form == "sparse") {
    a[5000000] = 0;
    delete a[5000000];
    a.length = 0;
  }
  for (var i = 0; i < values.length; i++) if (values[i] !== "h") a[i] = values[i];
  a.length = values.length;
  return a;
}
var forms = ["dense", "sparse"];
for (var f = 0; f < forms.length; f++) {
  var form = forms[f];
  var a = make(form, [1, 2, "h", 4]);
  show(form + " made", a);
  a[2] = "x";
  a[6] = 7;
  a.name = "n";
  show(form + " stored", a);
  delete a[0];
  delete a[6];
  show(form + " deleted", a);
  print(form + " in", 0 in a, 1 in a, 6 in a, "name" in a, a.hasOwnProperty(1), a.hasOwnProperty(0));
  a.length = 2;
  show(form + " shortened", a);
  a.length = 5;
  show(form + " lengthened", a);

  // Holes see Array.prototype's elements; a store makes an own element.
  Array.prototype[3] = "p";
  var b = make(form, [1, "h", 3, "h"]);
  show(form + " through prototype", b);
  b[3] = "own";
  show(form + " own over prototype", b);
  delete Array.prototype[3];
  show(form + " prototype gone", b);

  // Counting loops, as pages write them.
  var c = make(form, []);
  for (var i = 0; i < 300; i++) c[i] = i * 2;
  var sum = 0;
  for (var j = 0; j < c.length; j++) sum += c[j];
  c[c.length] = -1;
  c.push(-2);
  print(form + " loop", c.length, sum, c[299], c[300], c[301], c.pop(), c.length);
  for (var i2 = 0; i2 < 5; i2++) c[i2]++;
  c[10] += 5;
  print(form + " updates", c.slice(0, 6).join(","), c[10]);
  show(form + " reversed", make(form, [1, "h", 3]).reverse());
  show(form + " spliced", make(form, [1, 2, 3, 4]).concat([5, 6]).slice(1, 5));
  var s = make(form, [5, 1, 4, "h", 2]);
  s.sort(function (x, y) { return y - x; });
  show(form + " sorted", s);
}
