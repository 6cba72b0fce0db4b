# The same road with every mend on: nodes 0 and 1 follow node 3's heartbeats, and all live nodes name node 3.
bully-explore -nodes 5 -failcoor -failworkervic -for 30s -schedule random -replay 1
