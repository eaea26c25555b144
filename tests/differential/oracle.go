// The reference for the checker's JSON rules: Go's encoding/json decodes each
// input line into records shaped like the checker's and encodes the upload
// document. Prints one line per input line: "E " or "- " (whether decoding
// reported an error), then the document.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"os"
)

type Disk struct {
	Name   string
	FreeGB float64
}

type Scan struct {
	Platform      string
	OS            string
	Arch          string
	CPU           string
	GPU           string
	DirectX       string
	RamGB         float64
	Disks         []Disk
	WindowsMajor  int64
	WindowsClient bool
	NativeX64     bool
	Desktop       bool
	Language      string `json:"-"`
}

type Upload struct {
	ScanID   string `json:"scanId"`
	Hardware Scan   `json:"hardware"`
}

func main() {
	in := bufio.NewReader(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for {
		line, err := in.ReadBytes('\n')
		if len(line) == 0 && err != nil {
			return
		}
		line = bytes.TrimSuffix(line, []byte("\n"))
		scan := Scan{Platform: "Windows"}
		mark := "- "
		if json.Unmarshal(line, &scan) != nil {
			mark = "E "
		}
		document, err := json.Marshal(Upload{ScanID: "id", Hardware: scan})
		if err != nil {
			document = []byte("unwritable")
		}
		fmt.Fprintf(out, "%s%s\n", mark, document)
	}
}
