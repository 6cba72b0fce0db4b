# The coordinator fails, and while node 3 announces its victory node 2 fails; node 2's election goes on,
# and its late victory makes nodes 0 and 1 name it. Node 2 gives the role up to node 3 a second later;
# with the workers' heartbeat follow turned off, nodes 0 and 1 keep naming node 2.
bully-explore -nodes 5 -failcoor -failworkervic -for 30s -schedule random -without follow-heartbeat -replay 1
