// The Go side of bench/run's hand-over and task start rows, measured the way
// bench/run reads bully_bench: on one thread (GOMAXPROCS=1), one message
// handed from one goroutine to another over an unbuffered channel (a
// ping-pong, two hand-overs per round), and a goroutine started and run to
// its end. The figures are processor time, not wall time: the machines this
// runs on are shared, and a wall clock counts the time others held the core.
//
//	go run bench/go/handover.go
//
// prints one JSON object: {"handover_ns": ..., "task_start_ns": ...}.
package main

import (
	"encoding/json"
	"fmt"
	"os"
	"runtime"
	"sync"
	"syscall"
)

type message struct {
	kind int
	from int
	text string
}

// The processor time of the whole process (every thread of the runtime).
func cpuNanoseconds() int64 {
	var u syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &u); err != nil {
		panic(err)
	}
	return u.Utime.Nano() + u.Stime.Nano()
}

// n rounds of a ping-pong: 2n hand-overs.
func handover(n int) {
	ping, pong := make(chan message), make(chan message)
	go func() {
		for m := range ping {
			pong <- m
		}
		close(pong)
	}()
	msg := message{kind: 1, from: 1}
	for i := 0; i < n; i++ {
		ping <- msg
		<-pong
	}
	close(ping)
	<-pong
}

// As bully_bench's task start: start one, give way so that it runs and ends.
func taskStart(n int) {
	var done sync.WaitGroup
	ran := 0
	done.Add(n)
	for i := 0; i < n; i++ {
		go func() {
			ran++
			done.Done()
		}()
		runtime.Gosched()
	}
	done.Wait()
	if ran != n {
		fmt.Fprintf(os.Stderr, "%d of %d goroutines ran\n", ran, n)
		os.Exit(1)
	}
}

// The least processor time per operation of a few rounds: the least
// disturbed round is the one that shows the cost.
func best(f func(int), n int, per int) float64 {
	f(n / 10) // warm up: stacks and run queues grown
	low := 0.0
	for round := 0; round < 5; round++ {
		start := cpuNanoseconds()
		f(n)
		ns := float64(cpuNanoseconds()-start) / float64(n*per)
		if round == 0 || ns < low {
			low = ns
		}
	}
	return low
}

func main() {
	runtime.GOMAXPROCS(1)
	out, _ := json.Marshal(map[string]float64{
		"handover_ns":   best(handover, 2000000, 2),
		"task_start_ns": best(taskStart, 2000000, 1),
	})
	fmt.Println(string(out))
}
