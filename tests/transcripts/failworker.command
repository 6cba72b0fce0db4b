# A worker fails; the coordinator goes on.
bully-explore -nodes 3 -timeout 2 -failworker -for 15s -schedule fifo -replay 3
