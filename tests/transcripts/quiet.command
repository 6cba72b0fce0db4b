# Three nodes and no failure: start-up and heartbeats only.
bully-explore -nodes 3 -for 12s -schedule fifo -replay 1
