// GoogleTest's headers include this on a Mac and use none of its version macros.
#pragma once
