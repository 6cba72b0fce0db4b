# The coordinator fails, then another live node fails while a victory is announced.
bully-explore -nodes 3 -timeout 2 -failcoor -failworkervic -for 25s -schedule fifo -replay 1
