// Global code busy enough in loops that its variables are read and written
// by slot: a var declared inside a loop body exists (undefined) before its
// first assignment, and every var is permanent.
var total = 0;
for (var i = 0; i < 3; i++) {
  var seen;
  print(i, typeof seen, seen);
  seen = i;
  for (var j = 0; j < 40; j++)
    total += i + j;
}
print(total, seen, delete seen, delete total, typeof later);
var later = "set";
print(later);
