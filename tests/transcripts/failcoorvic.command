# The coordinator fails, then the first node to announce its victory fails while announcing.
bully-explore -nodes 3 -timeout 2 -failcoor -failcoorvic -for 30s -schedule fifo -replay 1
