# Every failure switch at once, on the random schedule.
bully-explore -nodes 4 -timeout 2 -failcoor -failworker -failcoorvic -failworkervic -for 40s -schedule random -replay 111
