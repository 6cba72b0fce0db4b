# The same failover under the plain rules (every mend off): two coordinators for good.
bully-explore -nodes 5 -timeout 2 -failcoor -for 30s -schedule fifo -without all -replay 1
