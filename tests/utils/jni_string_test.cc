// cStr2Jstring against a real Java virtual machine started in this process.
#include "zeb/jni_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One virtual machine for the whole program: a process can create only one.
class Jvm : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        JavaVMOption options[1];
        options[0].optionString = const_cast<char*>("-Xrs");  // leave the test's signals alone
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 1;
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        void* env = nullptr;
        ASSERT_EQ(JNI_CreateJavaVM(&s_vm, &env, &args), JNI_OK);
        s_env = static_cast<JNIEnv*>(env);
    }

    // The UTF-16 units of a Java string.
    static std::u16string units(jstring s) {
        const jsize n = s_env->GetStringLength(s);
        std::u16string out(static_cast<size_t>(n), u'\0');
        s_env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(out.data()));
        return out;
    }

    static JavaVM* s_vm;
    static JNIEnv* s_env;
};

JavaVM* Jvm::s_vm = nullptr;
JNIEnv* Jvm::s_env = nullptr;

TEST_F(Jvm, DecodesUtf8Text) {
    const struct {
        const char* text;
        std::u16string expected;
    } cases[] = {
        {"", u""},
        {"refocus 1.0", u"refocus 1.0"},
        {"\xC3\xA9", u"\u00E9"},                  // é, two bytes
        {"f/2.0 \xE2\x82\xAC", u"f/2.0 \u20AC"},  // €, three bytes
        {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},      // camera, a surrogate pair in Java
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        jstring s = cStr2Jstring(s_env, c.text);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s_env->ExceptionCheck());
        jclass stringClass = s_env->FindClass("java/lang/String");
        EXPECT_TRUE(s_env->IsInstanceOf(s, stringClass));
        EXPECT_EQ(units(s), c.expected);
        s_env->DeleteLocalRef(stringClass);
        s_env->DeleteLocalRef(s);
    }
}

TEST_F(Jvm, InvalidUtf8BecomesReplacementCharacters) {
    // A lone continuation byte, a truncated two-byte sequence and an invalid lead byte.
    jstring s = cStr2Jstring(s_env,
                             "a\x80"
                             "b\xC3"
                             "c\xFF");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s_env->ExceptionCheck());
    EXPECT_EQ(units(s), u"a\uFFFDb\uFFFDc\uFFFD");
}

TEST_F(Jvm, NullTextGivesNull) {
    EXPECT_EQ(cStr2Jstring(s_env, nullptr), nullptr);
    EXPECT_FALSE(s_env->ExceptionCheck());
}

}  // namespace
