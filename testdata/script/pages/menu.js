// The page's menu: its third line calls a function that is not there.
var items = ['one', 'two'];
buildMenu(items);
