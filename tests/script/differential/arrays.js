// Array construction, length, the generic methods on arrays and on
// array-like objects, join and sort. Holes print as "h".
function show(label, a) {
  var parts = [];
  for (var i = 0; i < a.length && i < 40; i++) parts.push(i in a ? String(a[i]) : "h");
  print(label, a.length, "[" + parts.join(" ") + "]");
}
// A true array with holes (an elision in a literal is left out: it makes an
// undefined element here, a hole in newer engines).
function sparse(length, elements) {
  var a = [];
  a.length = length;
  for (var k in elements) a[k] = elements[k];
  return a;
}
function like(length, elements) {
  var o = {length: length};
  for (var k in elements) o[k] = elements[k];
  return o;
}

show("new Array(3)", new Array(3));
show("new Array('3')", new Array("3"));
show("Array(2, 3)", Array(2, 3));
show("holes", sparse(3, {0: 1, 2: 3}));
var a = [];
a[4294967294] = 1;
print("largest index", a.length);
a = [];
a["4294967295"] = 1; a["01"] = 2; a["1.0"] = 3;
print("not indices", a.length);
a = [1, 2, 3]; a.length = 1; show("shrunk", a);
a.length = 5; show("grown", a);
a = [1, 2]; a.length = "3"; show("length from text", a);

print("join", [null, undefined, 1].join("-"), "|" + [].join() + "|", [[1, 2], 3].toString(), sparse(3, {0: 1, 2: 3}).join());
print("join ints", [0, -1, 1073741823, -1073741824, 1073741824, 2.5, -0, 1e21].join(" "));
var self = [1]; self[1] = self;
print("cycle", self.toString() + "|");

show("reverse holes", sparse(3, {0: 1, 2: 3}).reverse());
var o = like(2, {0: "a"});
Array.prototype.reverse.call(o);
print("reverse like", o[0], o[1], 0 in o);
a = [1, 2];
print("push", a.push(3, 5), a.length);
a = [];
print("pop empty", a.pop(), a.length, "shift empty", a.shift(), a.length);
a = sparse(2, {1: 2}); print("shift hole", a.shift()); show("after", a);
a = [1, 2, 3]; print("unshift none", a.unshift()); print("unshift", a.unshift(-1, 0)); show("after", a);

a = [1, 2, 3, 4]; show("splice removed", a.splice(1, 2)); show("splice left", a);
a = [1, 2, 3]; a.splice(-1); show("splice -1", a);
a = [1, 2]; a.splice(5, 0, 9); show("splice append", a);
a = sparse(5, {0: 1, 1: 2, 3: 4, 4: 5}); show("splice grow removed", a.splice(1, 1, 7, 8, 9)); show("splice grow", a);
o = like(4, {0: 0, 1: 1, 2: 2, 3: 3});
show("splice like removed", Array.prototype.splice.call(o, 0, 3, 4, 5));
print("splice like", o.length, o[0], o[1], o[2], 3 in o);
o = like(5, {0: 0, 1: 1, 4: 4});
Array.prototype.splice.call(o, 1, 2);
print("splice like holes", o.length, o[0], 1 in o, o[2], 3 in o, 4 in o);

show("concat", [1].concat(sparse(3, {0: 2, 2: 4}), 5, like(1, {0: 9})));
show("slice -2", [1, 2, 3].slice(-2));
show("slice 2 1", [1, 2, 3].slice(2, 1));
show("slice holes", sparse(3, {0: 1, 2: 3}).slice(1));
o = like(3, {0: "a", 2: "c"});
show("slice like", Array.prototype.slice.call(o, 0));

show("sort default", [10, 9, 1].sort());
show("sort numeric", [10, 9, 1].sort(function (x, y) { return x - y; }));
show("sort strings", ["b", "a", "d", "c"].sort());
show("sort prefixes", ["ab", "", "b", "a", "\u00e9", "a", "B", "abc", "\u4e2d", "aa"].sort());
show("sort mixed", ["b", 1, "a", 2].sort());
show("sort undefined and holes", sparse(4, {0: 3, 1: undefined, 3: 1}).sort());
o = like(3, {0: "b", 2: "a"});
Array.prototype.sort.call(o);
print("sort like", o[0], o[1], 2 in o, o.length);
show("sort NaN comparator", [2, 1].sort(function () { return NaN; }).length == 2 ? [1] : [0]);
var big = [];
for (var i = 0; i < 1000; i++) big[i] = (i * 7919) % 1000;
big.sort(function (x, y) { return y - x; });
print("sort big", big[0], big[1], big[500], big[999]);
var words = [];
for (i = 0; i < 300; i++) words[i] = "w" + ((i * 37) % 300);
words.sort();
print("sort words", words[0], words[1], words[150], words[299]);
