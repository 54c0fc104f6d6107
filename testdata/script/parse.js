var s = "a" + 1 + 2;
if (0) f(); else g(x - y - z);
function h(a) { return a; }
