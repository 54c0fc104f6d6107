var x = 0x1F; // comment
if (a >= 1e3) s = "A\x42";
r = /a[/]b+/g;
