function f(a, b) { return a < b ? a : b; }
var x = /re/g, y = 0x1f + 1e3;
for (var i in o) { if (!i) continue; }
