// for-in: own and inherited keys, shadowing, deletion, null subjects.
function P() { this.own1 = 1; this.own2 = 2; }
P.prototype.inherited = 3;
P.prototype.own1 = "shadowed";
var p = new P();
var keys = "";
for (var k in p) keys += k + ",";
print(keys);
var o = {a: 1, b: 2, c: 3};
keys = "";
for (var k2 in o) { delete o.c; keys += k2; }
print(keys);
var count = 0;
for (var n in null) count++;
for (var u in undefined) count++;
print(count);
var target = {};
for (target.last in {x: 1, y: 2}) {}
print(target.last);
var sum = 0;
var obj = {one: 1, two: 2, three: 3};
for (var key in obj) sum += obj[key];
print(sum);
