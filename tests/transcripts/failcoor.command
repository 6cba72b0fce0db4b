# The coordinator fails; node 1 wins the election and takes over.
bully-explore -nodes 3 -timeout 2 -failcoor -for 20s -schedule fifo -replay 1
