#include "stack_thunk.h"

// Keeps the stack pointer from before the pushes in %edi (preserved by any
// callee) and compares it with the one after the call.
asm(R"(
  .text
  .globl _CallAndMeasure
_CallAndMeasure:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %ecx
  movl 16(%ebp), %esi
  movl %esp, %edi
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  call *8(%ebp)
  movl 20(%ebp), %ecx
  movl %eax, (%ecx)
  movl %edi, %eax
  subl %esp, %eax
  movl %edi, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");
