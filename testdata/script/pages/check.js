alert(typeof answer + ' ' + answer);
alert(prompt('name?', 'anon'));
throw 'custom';
