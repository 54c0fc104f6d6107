// try/catch/finally: ordering, rethrow, returns and breaks through finally.
var log = "";
function f1() {
  try { log += "t"; return "r"; } finally { log += "f"; }
}
print(f1(), log);
log = "";
function f2() {
  try { throw "x"; } catch (e) { log += "c" + e; return "fromcatch"; } finally { log += "f"; }
}
print(f2(), log);
function f3() {
  try { return 1; } finally { return 2; }
}
print(f3());
function f4() {
  for (var i = 0; i < 5; i++) {
    try {
      if (i == 2) break;
      if (i == 0) continue;
    } finally {
      log += i;
    }
  }
  return i;
}
log = "";
print(f4(), log);
function f5() {
  try {
    try { throw "inner"; } finally { log += "[inner finally]"; }
  } catch (e) {
    return "outer caught " + e;
  }
}
log = "";
print(f5(), log);
function thrower(n) { if (n > 0) throw n; return "none"; }
function f6(n) {
  try { return thrower(n); } catch (e) { return "caught " + e; }
}
print(f6(0), f6(3));
var caught = "";
try {
  try { throw {code: 7}; } catch (e) { throw e.code + 1; }
} catch (e2) {
  caught = e2;
}
print(caught);
var nested = "";
for (var j = 0; j < 3; j++) {
  try {
    try { if (j == 1) throw "one"; nested += "a" + j; }
    finally { nested += "f" + j; }
  } catch (e) { nested += "c" + e; }
}
print(nested);
