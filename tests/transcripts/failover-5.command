# Five nodes: the coordinator fails and the four others elect at once.
bully-explore -nodes 5 -timeout 2 -failcoor -for 30s -schedule fifo -replay 1
